// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

/// Answers the program's modal dialogs one after the other, the way an agent
/// would: each dialog that opens takes the next answer in the queue, and what
/// it showed is kept for the test to look at.
class DialogAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget *dialog)>;

    /// What a dialog showed.
    struct Seen
    {
        QString kind; ///< "input" or "message"
        QString title;
        QString text; ///< the prompt of an input dialog, the text of a message box
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    DialogAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { answerOpenDialog(); });
        m_timer.start();
    }

    DialogAnswerer &then(Answer answer)
    {
        m_answers.append(std::move(answer));
        return *this;
    }
    bool done() const { return m_answers.isEmpty(); }

    /// Types @p text into an input dialog and presses OK.
    static Answer type(const QString &text)
    {
        return [text](QWidget *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            QVERIFY(input);
            QTest::keyClicks(input->findChild<QLineEdit *>(), text);
            if (input->textValue() != text) // characters a key press cannot carry
                input->setTextValue(text);
            input->accept();
        };
    }
    /// Presses one of a message box's buttons.
    static Answer press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY(box);
            QVERIFY(box->button(button));
            box->button(button)->click();
        };
    }
    /// Presses a key in the dialog, Escape or Enter.
    static Answer key(Qt::Key key)
    {
        return [key](QWidget *dialog) { QTest::keyClick(dialog, key); };
    }
    /// Closes the dialog with its close box.
    static Answer closeBox()
    {
        return [](QWidget *dialog) { dialog->close(); };
    }

    QList<Seen> seen;

private:
    void answerOpenDialog()
    {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || dialog == m_answered || m_answers.isEmpty() || !dialog->isVisible())
            return;
        m_answered = dialog;
        Seen s;
        if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
            s.kind = QStringLiteral("input");
            s.text = input->labelText();
        } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            s.kind = QStringLiteral("message");
            s.text = box->text();
            s.icon = box->icon();
            s.buttons = box->standardButtons();
            s.defaultButton =
                box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        }
        s.title = dialog->windowTitle();
        seen.append(s);
        const Answer answer = m_answers.takeFirst();
        answer(dialog);
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    QPointer<QWidget> m_answered;
};
