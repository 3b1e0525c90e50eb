// The window manager's properties and requests on X11, through Qt's own connection.
#include "shell/window_manager.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv {
namespace {

// Talks to the X server over the connection Qt already holds, to write window properties and send
// state requests. Both public functions give up without a connection, take the widget's X window
// id and look up the atoms they need by name. They end with a flush, since XCB otherwise keeps
// requests in its buffer.
xcb_connection_t* X11Connection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Waits for the server's reply on each call. The 0 lets the server create a name it does not know
// yet, so XCB_ATOM_NONE comes back only when the request failed.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

void ClearTitleProperty(QWidget* window) {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // A length of 0 leaves the property in place with an empty value, which is not the same as
    // deleting it.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    const xcb_atom_t net_wm_name = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8_string = Atom(connection, "UTF8_STRING");
    if (net_wm_name != XCB_ATOM_NONE && utf8_string != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, net_wm_name, utf8_string, 8, 0,
                            nullptr);
    }
    xcb_flush(connection);
}

void RequestStaysOnTop(QWidget* window) {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr || window->windowHandle() == nullptr) return;
    // `winId` would create a missing native window, so the handle is tested before this call.
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Fetched only for its `root`, the window the request has to be sent to.
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry) return;

    // The window manager's protocol for a managed window: a _NET_WM_STATE request to the root.
    constexpr std::uint32_t kNetWmStateAdd = 1;
    constexpr std::uint32_t kSourceApplication = 1;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = Atom(connection, "_NET_WM_STATE");
    event.data.data32[0] = kNetWmStateAdd;
    event.data.data32[1] = Atom(connection, "_NET_WM_STATE_ABOVE");
    event.data.data32[2] = Atom(connection, "_NET_WM_STATE_STAYS_ON_TOP");
    event.data.data32[3] = kSourceApplication;
    // The third atom may be missing: its slot then holds 0, which stands for no second state.
    if (event.type == XCB_ATOM_NONE || event.data.data32[1] == XCB_ATOM_NONE) return;
    xcb_send_event(connection, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

}  // namespace qv
