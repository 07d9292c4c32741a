/* Looks at and pokes the program's window the way a window manager would.
 *
 *   x_window close "<title>"  sends WM_PROTOCOLS / WM_DELETE_WINDOW, as a title
 *                             bar close button does
 *   x_window state "<title>"  prints "<map state> <focus>", for example
 *                             "viewable focused" or "unmapped unfocused"
 *   x_window close-watch "<title>"
 *                             sends the close request, then prints
 *                             "minimize requested" once the window asks the
 *                             window manager to iconify it (ICCCM
 *                             WM_CHANGE_STATE), or "no minimize" after 15 s
 *
 * The window is the top-level window whose WM_NAME is the title, mapped or not.
 * Exit codes: 0 done, 1 no such window, 2 bad use or no display. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

static Window find_by_title(Display* display, Window parent, const char* title) {
  Window root, owner, *children = NULL;
  unsigned int count = 0;
  Window found = None;
  if (!XQueryTree(display, parent, &root, &owner, &children, &count)) return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    char* name = NULL;
    if (XFetchName(display, children[i], &name) && name && strcmp(name, title) == 0) found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

static int is_inside(Display* display, Window candidate, Window ancestor) {
  while (candidate != None && candidate != PointerRoot) {
    if (candidate == ancestor) return 1;
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, candidate, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return 0;
    candidate = parent;
  }
  return 0;
}

static void send_close_request(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

static void watch_for_minimize(Display* display, Window window) {
  const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  send_close_request(display, window);
  const int fd = ConnectionNumber(display);
  for (int waited = 0; waited < 1500;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == change_state &&
          event.xclient.window == window && event.xclient.data.l[0] == IconicState) {
        printf("minimize requested\n");
        return;
      }
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval tick = {0, 10000};
    if (select(fd + 1, &readable, NULL, NULL, &tick) == 0) ++waited;
  }
  printf("no minimize\n");
}

static void print_state(Display* display, Window window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  const char* map_state = attributes.map_state == IsViewable ? "viewable"
                          : attributes.map_state == IsUnviewable ? "unviewable"
                                                                 : "unmapped";
  Window focus;
  int revert;
  XGetInputFocus(display, &focus, &revert);
  printf("%s %s\n", map_state, is_inside(display, focus, window) ? "focused" : "unfocused");
}

int main(int argc, char** argv) {
  if (argc != 3 ||
      (strcmp(argv[1], "close") != 0 && strcmp(argv[1], "state") != 0 && strcmp(argv[1], "close-watch") != 0)) {
    fprintf(stderr, "usage: x_window close|close-watch|state <title>\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x_window: cannot open the display\n");
    return 2;
  }
  Window window = find_by_title(display, DefaultRootWindow(display), argv[2]);
  if (window == None) {
    fprintf(stderr, "x_window: no window titled \"%s\"\n", argv[2]);
    XCloseDisplay(display);
    return 1;
  }
  if (strcmp(argv[1], "close") == 0) {
    send_close_request(display, window);
  } else if (strcmp(argv[1], "close-watch") == 0) {
    watch_for_minimize(display, window);
  } else {
    print_state(display, window);
  }
  XCloseDisplay(display);
  return 0;
}
