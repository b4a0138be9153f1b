// Where Addrset's dialogs show their messages. The program shows message boxes; tests put a
// recorder in their place and read what the user would have seen.
#pragma once

#include <QString>

class QWidget;

namespace addrset {

class IMessageService {
public:
    virtual ~IMessageService() = default;
    // A failure goes out captioned "Error", anything else captioned "Addrset".
    virtual void Show(QWidget* parent, const QString& text, bool failure) = 0;
};

// Modal message boxes over the parent.
class CMessageBoxService final : public IMessageService {
public:
    void Show(QWidget* parent, const QString& text, bool failure) override;
};

}  // namespace addrset
