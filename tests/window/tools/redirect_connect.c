// Loaded into the program under test (LD_PRELOAD): its connections to one loopback port go to
// another, so that a test's proxy stands between the real window and a local service.
// VELMO_TEST_REDIRECT="<from port>:<to port>", e.g. "8080:41234".
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*connect_function)(int, const struct sockaddr *, socklen_t);

static int redirected_port(in_port_t port) {
  const char *rule = getenv("VELMO_TEST_REDIRECT");
  unsigned from = 0, to = 0;
  if (!rule || sscanf(rule, "%u:%u", &from, &to) != 2) return 0;
  return ntohs(port) == from ? (int)to : 0;
}

int connect(int fd, const struct sockaddr *address, socklen_t length) {
  static connect_function real_connect;
  if (!real_connect) real_connect = (connect_function)dlsym(RTLD_NEXT, "connect");
  if (address && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
    struct sockaddr_in target;
    memcpy(&target, address, sizeof target);
    int to = redirected_port(target.sin_port);
    if (to && target.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      target.sin_port = htons((in_port_t)to);
      return real_connect(fd, (const struct sockaddr *)&target, sizeof target);
    }
  }
  return real_connect(fd, address, length);
}
