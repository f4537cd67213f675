// The writer factory's side of the non-LAS point formats.
#include "las/core/messages.hpp"
#include "las/formats/laswriter_bin.hpp"
#include "las/formats/laswriter_qfit.hpp"
#include "las/formats/laswriter_wrl.hpp"
#include "las/io/laswriter_factory.hpp"

// Opens a BIN, QFIT or WRL writer, chosen by `format`, either on standard output or on
// `file_name`. BIN gets `bin_version` and a 262144-byte buffer. QFIT gets 40, plus 65536 when it
// writes to a file. WRL gets the parse string, or null when that string is empty. Any other format
// prints that writing it is unsupported and then also fails the open check. Every failure prints
// which writer (`writer_name`) could not be opened, on standard output or under which name, and
// returns null.
std::unique_ptr<LASwriter> LASwriterFactory::open_side(const LASheader* header, bool to_stdout,
                                                       const char* writer_name) {
  std::unique_ptr<LASwriter> writer;
  bool opened = false;
  if (format == FORMAT_BIN) {
    auto bin = std::make_unique<LASwriterBIN>();
    opened = to_stdout ? bin->open(stdout, header, bin_version.c_str())
                       : bin->open(file_name.c_str(), header, bin_version.c_str(), 262144);
    writer = std::move(bin);
  } else if (format == FORMAT_QFIT) {
    auto qfit = std::make_unique<LASwriterQFIT>();
    opened = to_stdout ? qfit->open(stdout, header, 40)
                       : qfit->open(file_name.c_str(), header, 40, 65536);
    writer = std::move(qfit);
  } else if (format == FORMAT_WRL) {
    auto wrl = std::make_unique<LASwriterWRL>();
    const char* parse = parse_string.empty() ? nullptr : parse_string.c_str();
    opened =
        to_stdout ? wrl->open(stdout, header, parse) : wrl->open(file_name.c_str(), header, parse);
    writer = std::move(wrl);
  } else {
    print_error("writing %s files is not supported\n", extension_of(format));
  }
  if (!opened) {
    if (to_stdout) {
      print_error("cannot open %s to stdout\n", writer_name);
    } else {
      print_error("cannot open %s with file name '%s'\n", writer_name, file_name.c_str());
    }
    return nullptr;
  }
  return writer;
}
