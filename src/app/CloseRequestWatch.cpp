/*
 * Under X11, ForWindow interns the WM_PROTOCOLS and WM_DELETE_WINDOW atoms and installs the watch
 * as the application's native event filter; the destructor removes it. nativeEventFilter picks out
 * the client message asking the main window to close and, while another modal widget is active,
 * passes it to the form through KeepCloseRequest. Without the XCB build option or an X11
 * connection, ForWindow gives no watch.
 */
#include "app/CloseRequestWatch.h"

#include <cstdlib>
#include <cstring>

#include <QApplication>

#include "app/UMain.h"

#ifdef KELDORA_WITH_XCB
#include <xcb/xcb.h>
#endif

namespace keldora {

namespace {

#ifdef KELDORA_WITH_XCB
uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  // A failed request yields 0, which ForWindow takes as a missing atom and then gives no watch.
  if (!reply) return 0;
  const uint32_t atom = reply->atom;
  // XCB replies are allocated with malloc and belong to the caller, hence free.
  std::free(reply);
  return atom;
}
#endif

}  // namespace

std::unique_ptr<CloseRequestWatch> CloseRequestWatch::ForWindow(TForm1& form) {
#ifdef KELDORA_WITH_XCB
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return nullptr;
  const uint32_t protocols = InternAtom(x11->connection(), "WM_PROTOCOLS");
  const uint32_t deleteWindow = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
  if (!protocols || !deleteWindow) return nullptr;
  std::unique_ptr<CloseRequestWatch> watch(new CloseRequestWatch(form, protocols, deleteWindow));
  qApp->installNativeEventFilter(watch.get());
  return watch;
#else
  (void)form;
  return nullptr;
#endif
}

CloseRequestWatch::CloseRequestWatch(TForm1& form, uint32_t protocols, uint32_t deleteWindow)
    : form_(form), protocols_(protocols), deleteWindow_(deleteWindow) {}

CloseRequestWatch::~CloseRequestWatch() {
  if (qApp) qApp->removeNativeEventFilter(this);
}

bool CloseRequestWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef KELDORA_WITH_XCB
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit of response_type marks an event sent by another client, as the window manager's
  // request is; masking it lets both forms match.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_) return false;
  // winId() would create a native window if there were none, so the created check comes first.
  if (!form_.testAttribute(Qt::WA_WState_Created) || client->window != form_.winId()) return false;
  // Without a modal window the request reaches the window as usual.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != &form_) form_.KeepCloseRequest();
#else
  (void)eventType;
  (void)message;
#endif
  // The event is never consumed here; the form only records the request.
  return false;  // Qt goes on as it would
}

}  // namespace keldora
