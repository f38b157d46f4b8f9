// KOV-OCR is a windowed program on Windows: started from a console it has no
// standard streams and the console does not wait for it. For the self-check
// the program borrows the console of the process that started it, so the
// findings are printed where the user typed the command.
#pragma once

namespace kov {

// When the process has no standard output of its own and its parent has a
// console, attaches to that console and binds standard output and error to
// it. Streams the caller redirected (to a file or a pipe) are left alone.
// A console that ends up as standard output is switched to UTF-8 output.
// Returns true when the streams were bound to the parent's console; always
// false outside Windows, where a program inherits its terminal anyway.
bool attach_parent_console();

}  // namespace kov
