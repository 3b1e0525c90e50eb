// Message boxes on QMessageBox.
#include "shell/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Shows modal boxes through QMessageBox unless a replacement callback is installed. The two
// callbacks live in function-local statics, which the setters swap and the showing functions look
// up on every call. A question goes to the choice callback first, then to the message callback,
// and only then to the screen. A plain message looks at the message callback alone, so installing
// just a choice callback still leaves it opening a real box.
MessageInterceptor& InstalledMessageInterceptor() {
    static MessageInterceptor interceptor;
    return interceptor;
}

ChoiceInterceptor& InstalledChoiceInterceptor() {
    static ChoiceInterceptor interceptor;
    return interceptor;
}

QPointer<QWidget>& MessageOwner() {
    static QPointer<QWidget> owner;
    return owner;
}

// A box of the owner's is a window of its own, which the window manager keeps above the owner and
// which stays usable while the owner is hidden; it stays above all ordinary windows as well, for
// the time before there is an owner.
void BelongToOwner(QMessageBox& box) {
    if (QWidget* owner = MessageOwner()) box.setParent(owner, box.windowFlags());
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::kNone:
            break;
        case MessageIcon::kInformation:
            return QMessageBox::Information;
        case MessageIcon::kWarning:
            return QMessageBox::Warning;
    }
    return QMessageBox::NoIcon;
}

// Shows `request` on the screen and returns the index of the button chosen, or -1 for OK, Escape
// or a closed box. A question gets the system's own Yes and No, with their mnemonics, Escape as
// No; No is the default, so a Return pressed by mistake changes nothing.
int ShowBox(const MessageRequest& request) {
    if (request.question) {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(request.title),
                        QString::fromStdString(request.text), QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        BelongToOwner(box);
        return box.exec() == QMessageBox::Yes ? 0 : 1;
    }
    QMessageBox box(BoxIcon(request.icon), QString::fromStdString(request.title),
                    QString::fromStdString(request.text));
    if (request.detail_shown) {
        box.setInformativeText(QString::fromStdString(request.detail));
    } else if (!request.detail.empty()) {
        box.setDetailedText(QString::fromStdString(request.detail));
    }
    std::vector<QAbstractButton*> offered;
    for (const std::string& caption : request.buttons) {
        offered.push_back(box.addButton(QString::fromStdString(caption), QMessageBox::AcceptRole));
    }
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    // Among several answers the box would find none for Escape (nor for its close button).
    box.setEscapeButton(ok);
    BelongToOwner(box);
    box.exec();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        if (box.clickedButton() == offered[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void SetMessageOwner(QWidget* owner) { MessageOwner() = owner; }

// Handing back the old callback lets a caller restore it later by passing it in again.
ChoiceInterceptor SetChoiceInterceptor(ChoiceInterceptor interceptor) {
    return std::exchange(InstalledChoiceInterceptor(), std::move(interceptor));
}

int AskMessageBox(const MessageRequest& request) {
    if (const ChoiceInterceptor& interceptor = InstalledChoiceInterceptor()) {
        return interceptor(request);
    }
    if (const MessageInterceptor& interceptor = InstalledMessageInterceptor()) {
        interceptor(request);
        return -1;
    }
    return ShowBox(request);
}

bool AskYesNo(const std::string& text, const std::string& title) {
    MessageRequest request;
    request.text = text;
    request.title = title;
    request.icon = MessageIcon::kNone;
    request.buttons = {"Yes", "No"};
    request.question = true;
    return AskMessageBox(request) == 0;
}

MessageInterceptor SetMessageInterceptor(MessageInterceptor interceptor) {
    return std::exchange(InstalledMessageInterceptor(), std::move(interceptor));
}

void ShowMessageBox(const std::string& text, const std::string& title, const std::string& detail,
                    MessageIcon icon) {
    MessageRequest request;
    request.text = text;
    request.title = title;
    request.detail = detail;
    request.icon = icon;
    if (const MessageInterceptor& interceptor = InstalledMessageInterceptor()) {
        interceptor(request);
        return;
    }
    ShowBox(request);
}

}  // namespace qv
