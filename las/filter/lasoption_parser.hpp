// What the point filter and the point transform share: their items, and as
// option parsers that neither is copied, both rebuild themselves from the
// option text they write, and both read the point fields that any of their
// items reads.
#pragma once

#include <string>

#include "las/core/argcursor.hpp"
#include "las/core/option_text.hpp"
#include "las/core/types.hpp"

// What each criterion of the filter and each operation of the transform
// tells about itself.
class LASoptionItem {
 public:
  virtual ~LASoptionItem() = default;
  // The command word: the option without its leading dash.
  virtual const char* name() const = 0;
  // Option text that rebuilds the item; ends with one blank.
  virtual std::string get_command() const = 0;
  // The point fields the item reads (the field-mask bits).
  virtual U32 field_mask() const { return 0; }
  // Restores per-pass state.
  virtual void reset() {}
};

// Self provides bool parse(int argc, char* argv[]) and void usage() const.
template <class Self>
class LASoptionParser {
 public:
  LASoptionParser(const LASoptionParser&) = delete;
  LASoptionParser& operator=(const LASoptionParser&) = delete;

  // Rebuilds from option text as written by get_command().
  bool parse(const std::string& command) {
    OwnedArgs args(split_command(command));
    return static_cast<Self*>(this)->parse(args.argc(), args.argv());
  }

 protected:
  LASoptionParser() = default;
  ~LASoptionParser() = default;

  enum class Scan { done, help, error };
  // Hands every argument that is not blank to step(args, i), which may move
  // i on to the last value it took and returns false after an error; "-h"
  // and "-help" print the usage and end the scan.
  template <class Step>
  Scan scan_arguments(int argc, char* argv[], Step step) const {
    ArgCursor args(argc, argv);
    for (int i = 1; i < argc; i++) {
      if (args.blank(i)) continue;
      if (args.is(i, "-h") || args.is(i, "-help")) {
        static_cast<const Self*>(this)->usage();
        return Scan::help;
      }
      if (!step(args, i)) return Scan::error;
    }
    return Scan::done;
  }

  // The field-mask bits of a list of owned criteria or operations.
  template <class Items>
  static U32 field_mask_of(const Items& items) {
    U32 mask = 0;
    for (const auto& item : items) mask |= item->field_mask();
    return mask;
  }
};
