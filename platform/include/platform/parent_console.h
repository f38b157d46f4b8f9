// KOV-OCR is a windowed program on Windows: started from a console it has no
// standard streams and the console does not wait for it. For the self-check
// the program borrows the console of the process that started it, so the
// findings are printed where the user typed the command.
#pragma once

namespace kov {

// For its lifetime: when the process has no standard output of its own and
// its parent has a console, the process is attached to that console with
// standard output and error bound to it. Streams the caller redirected (to a
// file or a pipe) are left alone. A console that ends up as standard output
// shows UTF-8 while the object lives; its previous output code page comes
// back afterwards, since the console belongs to the caller. Does nothing
// outside Windows, where a program inherits its terminal anyway.
class CheckConsole {
public:
    CheckConsole();
    ~CheckConsole();
    CheckConsole(const CheckConsole&) = delete;
    CheckConsole& operator=(const CheckConsole&) = delete;

    // True when the streams were bound to the parent's console.
    bool attached() const { return attached_; }

private:
    bool attached_ = false;
    unsigned code_page_ = 0;  // the console's output code page before, 0: unchanged
};

}  // namespace kov
