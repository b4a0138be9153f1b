// Message boxes and file dialogs, behind an interface so that tests answer them. The program
// uses CQtPrompts; tests use CRecordedPrompts, which keeps every box it was asked to show and
// answers from a queue. UI thread only.
#pragma once

#include <QString>
#include <deque>
#include <vector>

class QWidget;

namespace snapview {

enum class EIcon { Error, Question, Information, Warning };
enum class EButtons { Ok, YesNo };
enum class EAnswer { Ok, Yes, No };

class IPrompts {
public:
    virtual ~IPrompts() = default;
    virtual EAnswer MessageBox(QWidget* parent, const QString& caption, const QString& text,
                               EIcon icon, EButtons buttons) = 0;
    // Empty when the user cancels.
    virtual QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    // How many boxes or dialogs of this object are open now (nested event loops run while
    // they are; the remote-control server waits for 0).
    int OpenCount() const { return m_open; }

protected:
    int m_open = 0;
};

class CQtPrompts final : public IPrompts {
public:
    EAnswer MessageBox(QWidget* parent, const QString& caption, const QString& text, EIcon icon,
                       EButtons buttons) override;
    QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
};

class CRecordedPrompts final : public IPrompts {
public:
    struct BOX {
        QString caption;
        QString text;
        EIcon icon;
        EButtons buttons;
    };

    EAnswer MessageBox(QWidget* parent, const QString& caption, const QString& text, EIcon icon,
                       EButtons buttons) override;
    QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;

    // Answers for the next Yes/No boxes, oldest first; Yes when none is queued.
    std::deque<EAnswer> answers;
    // Names for the next file dialogs; empty (cancelled) when none is queued.
    std::deque<QString> fileNames;
    std::vector<BOX> boxes;
};

}  // namespace snapview
