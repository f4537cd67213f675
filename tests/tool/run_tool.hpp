// Runs the built tool as a user would, without a shell: arguments relative
// to a test directory, standard input from a text, standard error captured,
// and standard output too when asked for.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_data.hpp"

extern char** environ;

struct RunResult {
  int code = -1;
  std::string err;
};

// `env` holds "NAME=value" entries that replace or add to this process's
// environment for the program.
inline RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& dir, const std::string& input = "",
                             std::string* out = nullptr, const std::vector<std::string>& env = {}) {
  RunResult result;
  const std::string out_path = out ? dir + "/stdout.txt" : "/dev/null";
  const std::string err_path = dir + "/stderr.txt";
  const std::string in_path = dir + "/stdin.txt";
  {
    std::ofstream in(in_path);
    in << input;
  }
  std::vector<std::string> words = {binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> entries;
  for (char** e = environ; *e; e++) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& given : env) {
      replaced |= entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
    }
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid;
  int rc = -1;
  char old_cwd[4096];
  if (getcwd(old_cwd, sizeof(old_cwd)) && chdir(dir.c_str()) == 0) {
    rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (chdir(old_cwd) != 0) rc = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto read_back = [](const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  result.err = read_back(err_path);
  if (out) *out = read_back(out_path);
  return result;
}

inline RunResult run_tool(const std::vector<std::string>& args, const std::string& dir,
                          const std::string& input = "") {
  return run_program(TREVALON_BINARY, args, dir, input);
}

// Tests that run the tool on copies of inputs made once per test.
class ToolRunTest : public testing::Test {
 protected:
  // A fresh directory holding copies of the named inputs.
  std::string run_dir(const std::string& label, const std::vector<std::string>& names) {
    const std::string dir = runs.file(label);
    std::filesystem::create_directory(dir);
    for (const std::string& n : names) {
      std::filesystem::copy_file(inputs.file(n), dir + "/" + n);
    }
    return dir;
  }

  TempDir inputs;
  TempDir runs;
};
