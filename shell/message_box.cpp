// Message boxes on QMessageBox.
#include "shell/message_box.h"

#include <QMessageBox>
#include <QString>
#include <utility>

namespace qv {
namespace {

MessageInterceptor& InstalledMessageInterceptor() {
    static MessageInterceptor interceptor;
    return interceptor;
}

}  // namespace

MessageInterceptor SetMessageInterceptor(MessageInterceptor interceptor) {
    return std::exchange(InstalledMessageInterceptor(), std::move(interceptor));
}

void ShowMessageBox(const std::string& text, const std::string& title, const std::string& detail,
                    MessageIcon icon) {
    if (const MessageInterceptor& interceptor = InstalledMessageInterceptor()) {
        interceptor(MessageRequest{text, title, detail, icon});
        return;
    }
    // No parent: a disabled or hidden main window would take its box down with it. Staying on
    // top keeps it above the main window, which is always on top itself.
    QMessageBox box(
        icon == MessageIcon::kInformation ? QMessageBox::Information : QMessageBox::NoIcon,
        QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    if (!detail.empty()) box.setDetailedText(QString::fromStdString(detail));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

}  // namespace qv
