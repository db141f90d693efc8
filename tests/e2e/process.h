// Starting the programs the end-to-end tests need.
#pragma once

#include <spawn.h>
#include <string>
#include <vector>

// Starts a command found on PATH, with this process's environment plus the
// given variables, its standard streams set up by the actions.
pid_t startProcess(const std::vector<std::string> &command,
                   const std::vector<std::string> &environment,
                   const posix_spawn_file_actions_t &actions);

// Runs a command to its end with no input; yields its exit status, and its
// standard output and standard error where asked.
int runCommand(const std::vector<std::string> &command, std::string *output,
               const std::vector<std::string> &environment = {},
               std::string *errors = nullptr);

// Starts a command with no input that runs on its own (a server).
pid_t startInBackground(const std::vector<std::string> &command,
                        const std::vector<std::string> &environment);

// Reads from fd until `count` bytes have come or nothing more comes for
// quietMs, and yields what came.
std::string readUntilQuiet(int fd, std::size_t count, int quietMs);
