#ifndef VANTELIS_HEBASE_UTILS_SAVEABLEBASIC_H
#define VANTELIS_HEBASE_UTILS_SAVEABLEBASIC_H

#include "hebase/utils/Printable.h"

#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace vantelis {

/// An object that writes itself to a binary stream and reads itself back.
/// Both directions return the number of bytes, the difference of the stream
/// positions after and before.
class SaveableBasic : public Printable
{
public:
  ~SaveableBasic() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  virtual std::streamoff save(std::ostream& stream) const = 0;

  virtual std::streamoff load(std::istream& stream) = 0;

  /// The one way an existing object is loaded over: the saved object is
  /// read into a new object of this class (newForLoad), then, when
  /// wholeSource is not empty, the stream must end there (a buffer or file
  /// is one whole saved object; wholeSource names it in the refusal), and
  /// only then does this object take the loaded one over
  /// (takeOverLoaded). A refused load leaves this object as it was, and a
  /// good load retried afterwards works. Returns the bytes read.
  virtual std::streamoff loadInPlace(std::istream& stream,
                                     const std::string& wholeSource = "");

protected:
  /// A new object of this class, of the same context where it has one, for
  /// an in-place load to read into. nullptr for a class whose objects are
  /// only ever loaded as new objects; loadInPlace refuses those.
  virtual std::unique_ptr<SaveableBasic> newForLoad() const;

  /// Makes this object loaded, which newForLoad made and a load filled. It
  /// may refuse before it changes anything; once it changes this object it
  /// cannot fail.
  virtual void takeOverLoaded(SaveableBasic& loaded);
};

} // namespace vantelis

#endif
