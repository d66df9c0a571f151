#pragma once
// The "--cli" mode: bank statement downloads for the logins already stored, without a window.

#include <string>
#include <vector>

// Takes the whole command line (program path first); returns the process exit code.
int cli_main(const std::vector<std::string>& args);
