#pragma once
// --db's connection string, checked before anything connects: libpq's own reading of it, and no
// password in it (every user of the machine can read a command line).

#include <string>

namespace zorvane {

// False with why when libpq cannot read conninfo (key=value pairs or a URI) or it holds a
// password; the message never repeats the password.
bool CheckConnInfo(const std::string& conninfo, std::string& error);

}  // namespace zorvane
