// Per-input runs over several inputs with -cores: every input is handed to a
// copy of the tool of its own, up to `cores` at once. What each copy prints is
// captured and replayed in the order of the inputs, so that a batch reads the
// same as the same inputs run one after the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "las/core/types.hpp"

class LASwriterFactory;

// The command line of the copy that processes `input`: the run's own
// arguments (`args[0]` is the program) without its input selection (-i with
// its names, -lof with its list), -cores, -otrl_command_line, -wait, -gui and -cpu64, without -o
// unless `keep_output`, then `extra` (options that stand in for what was
// dropped), -quiet (the run has already said its warnings) and -i `input`.
std::vector<std::string> batch_arguments(const std::vector<std::string>& args,
                                         const std::string& input, bool keep_output,
                                         const std::vector<std::string>& extra);
// The same with several inputs after -i, in the order given: a copy that
// needs the whole list (its neighbours) and picks its own input by an option
// in `extra`.
std::vector<std::string> batch_arguments(const std::vector<std::string>& args,
                                         const std::vector<std::string>& inputs, bool keep_output,
                                         const std::vector<std::string>& extra);

// The command lines of the copies of a per-input run over `inputs`: a
// named output goes to the first input, as in a run one at a time, and the
// others derive their names in its format; `extra` goes to every copy. With
// `whole_list` every copy gets all inputs and picks its own with
// -stage_input (a buffered input reads its neighbours from them). `own[k]`,
// when given, goes to copy k alone (the output planned for its input).
std::vector<std::vector<std::string>> batch_commands(
    const std::vector<std::string>& args, const std::vector<std::string>& inputs,
    const LASwriterFactory& writers, const std::vector<std::string>& extra, bool whole_list,
    const std::vector<std::vector<std::string>>& own = {});

// Runs one command line to its exit code, in a copy of the process.
using BatchRunner = std::function<int(const std::vector<std::string>& command)>;
// A runner that hands the command to a program's main function: each copy
// parses its own command line, as a run started anew would.
BatchRunner main_runner(int (*program_main)(int argc, char* argv[]));

// Runs the commands, each in a copy of this process, up to `cores` at once,
// and replays the standard output and error of each in the order given. Returns 0 when every
// command ended with exit code 0, else 1 (a command that could not be
// started or was stopped by a signal is said so after its own messages,
// naming its entry of `inputs`, or without them its last word).
// `written[k]`, when given, lists the files command k writes: when a copy
// ends, whatever it left of them under its temporary names is removed, with
// the raster spill files of its process (a copy killed outright cannot).
// Error lines that begin with one of `once` are notes for the whole run: only
// the first copy's is replayed, as one run over the inputs says it once.
int run_batch(const BatchRunner& runner, const std::vector<std::vector<std::string>>& commands,
              U32 cores, const std::vector<std::string>& inputs = {},
              const std::vector<std::vector<std::string>>& written = {},
              const std::vector<std::string>& once = {});
