#pragma once
// Starts a command in the background for the fault campaigns: its standard
// input is a pipe holding `input`, its output goes nowhere.

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `argomenti` (the first is the program's path) in `cartella`; -1 when
// it cannot be started.
pid_t Lancia(const std::vector<std::string>& argomenti, const std::string& cartella,
             const std::string& input);
// Waits for the end of `pid`; the status as waitpid gives it.
int AttendiFine(pid_t pid);
