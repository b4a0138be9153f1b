// The message boxes of the control behind an interface, so that tests answer them and a
// host may show them its own way. The default shows Qt message boxes.
#pragma once

#include <QString>

class QWidget;

namespace nodescope {

enum class EPromptIcon { Error, Information };
enum class EPromptButtons { Ok, YesNo };

// Answers, with the values callers compare a message box's result with.
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct IPrompt {
    virtual ~IPrompt() = default;
    // Shows text under caption and returns the button pressed.
    virtual int MessageBox(QWidget* parent, const QString& text, const QString& caption,
                           EPromptIcon icon, EPromptButtons buttons) = 0;
};

// Modal Qt message boxes.
IPrompt& DefaultPrompt();

}  // namespace nodescope
