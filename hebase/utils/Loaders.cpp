/*
 * Loads saved contexts and tiles from streams or files. loadHeContext reads the saved header and
 * backend code, asks the registry for a context of that backend, then rewinds and lets the context
 * load the whole saved form. The tile loaders pass the stream or file to Saveable's loaders and
 * check the kind of the result with expectTile, which throws naming the expected and the found
 * class.
 */
#include "hebase/utils/Loaders.h"

#include <fstream>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/FileUtils.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Saveable.h"
#include "hebase/utils/SaveableHeader.h"

namespace vantelis {

namespace {

// Narrows a loaded object to the expected tile kind; any other kind becomes a std::runtime_error
// naming both class names.
template <typename TileType>
std::shared_ptr<TileType> expectTile(const std::shared_ptr<Saveable>& loaded,
                                     const std::string& expectedName)
{
  std::shared_ptr<TileType> tile = std::dynamic_pointer_cast<TileType>(loaded);
  if (!tile)
    throw std::runtime_error("Expected input to contain an object of type " +
                             expectedName + ". Instead found " +
                             loaded->getClassNameImpl());
  return tile;
}

} // namespace

std::shared_ptr<HeContext> loadHeContext(std::istream& in)
{
  // The context is read from where it starts, so it may follow other data
  // in the stream, or another context.
  const std::streampos start = in.tellg();
  // Reading the header consumes the class name, and the backend code follows it in the stream.
  const SaveableHeader header(in);
  if (header.getClassName() != HeContext::CONTEXT_CLASS_NAME)
    header.reportClassNameError(HeContext::CONTEXT_CLASS_NAME);
  const std::string code =
      BinIoUtils::readString(in, HeContext::BACKEND_CODE_MAX_LENGTH);
  std::shared_ptr<HeContext> he = HeContext::getRegisteredHeContext(code);
  // Rewound so that the chosen context's own load reads the same bytes again from the header on.
  in.seekg(start);
  he->load(in);
  return he;
}

std::shared_ptr<HeContext> loadHeContextFromFile(const std::string& fileName)
{
  // Failing or bad reads throw rather than leave the stream quietly failed.
  std::ifstream in = FileUtils::openIfstream(
      fileName, std::ios_base::binary,
      std::ios_base::failbit | std::ios_base::badbit);
  std::shared_ptr<HeContext> he = loadHeContext(in);
  // Checks that the stream is at the end of the file after the context, passing the file name for
  // its message.
  BinIoUtils::requireEnd(in, "The file " + fileName);
  in.close();
  return he;
}

std::shared_ptr<CTile> loadCTile(const HeContext& he, std::istream& in)
{
  return expectTile<CTile>(Saveable::load(he, in), "CTile");
}

std::shared_ptr<CTile> loadCTileFromFile(const HeContext& he,
                                         const std::string& fileName)
{
  return expectTile<CTile>(Saveable::loadFromFile(he, fileName), "CTile");
}

std::shared_ptr<PTile> loadPTile(const HeContext& he, std::istream& in)
{
  return expectTile<PTile>(Saveable::load(he, in), "PTile");
}

std::shared_ptr<PTile> loadPTileFromFile(const HeContext& he,
                                         const std::string& fileName)
{
  return expectTile<PTile>(Saveable::loadFromFile(he, fileName), "PTile");
}

} // namespace vantelis
