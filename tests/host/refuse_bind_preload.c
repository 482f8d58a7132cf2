/* Loaded into a program under test to make every bind fail as on a machine without a loopback address. */
#include <errno.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  (void)fd;
  (void)address;
  (void)length;
  errno = EADDRNOTAVAIL;
  return -1;
}
