#pragma once
// Hidden names for a file's new content while it is being written beside the file it
// will replace (downloads on this machine, uploads on the server).
#include <string>
#include <string_view>

namespace tarrow {

// ".{stem}.{12 random hex digits}.part" for the target name `name`. A long name gives a
// shorter stem, so the temporary name is never longer than the target's own name (nor
// than 255 bytes) once that is longer than 64 bytes: whatever limit let the target's
// name be made lets this one be made too. A cut never splits a UTF-8 character.
std::string temp_name_for(std::string_view name);

// ".{stem}.{12 random hex digits}.original": where a file about to be replaced waits,
// on a server that will not rename over it, until the new file is in place. The same
// length rule as temp_name_for.
std::string aside_name_for(std::string_view name);

}  // namespace tarrow
