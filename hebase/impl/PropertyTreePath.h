#ifndef VANTELIS_HEBASE_IMPL_PROPERTYTREEPATH_H
#define VANTELIS_HEBASE_IMPL_PROPERTYTREEPATH_H

#include <string>

#include <boost/property_tree/ptree.hpp>

namespace vantelis {

/// A property-tree path whose levels are separated by dots, the way keys of
/// JSON parameters are written ("bootstrap_config.exists").
inline boost::property_tree::ptree::path_type dottedPath(const std::string& key)
{
  return boost::property_tree::ptree::path_type(key, '.');
}

} // namespace vantelis

#endif
