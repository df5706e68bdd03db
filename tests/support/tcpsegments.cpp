/*
 * Asks the Linux kernel for a socket's count of received data segments, falling back to -1
 * elsewhere or on failure.
 */
#include "tcpsegments.h"

#ifdef __linux__
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

int tcpDataSegmentsIn(int socket)
{
#ifdef __linux__
    tcp_info info {};
    socklen_t length = sizeof info;
    if (socket >= 0 && ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
        return int(info.tcpi_data_segs_in);
#else
    (void)socket;
#endif
    return -1;
}
