// Links on QDesktopServices.
#include "shell/open_document.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <utility>

namespace qv {
namespace {

// Hands a link to the installed callback, or to QDesktopServices when there is none. The callback
// sits in a function-local static that the setter swaps, returning the old one so it can be put
// back.
LinkInterceptor& InstalledLinkInterceptor() {
    static LinkInterceptor interceptor;
    return interceptor;
}

}  // namespace

void OpenDocument(const std::string& link) {
    if (const LinkInterceptor& interceptor = InstalledLinkInterceptor()) {
        interceptor(link);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(link)));
}

LinkInterceptor SetLinkInterceptor(LinkInterceptor interceptor) {
    return std::exchange(InstalledLinkInterceptor(), std::move(interceptor));
}

}  // namespace qv
