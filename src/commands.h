#pragma once
// The program's command table: every command the page may call, with where it runs.
#include <span>

#include "bridge/command_table.h"

namespace commands {

std::span<const bridge::Command> table();

}  // namespace commands
