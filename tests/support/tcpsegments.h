#pragma once

// TCP segments with data that a connected socket has received so far; -1
// when the system does not tell. (Linux counts them; glibc's own tcp_info
// lacks the field, hence a file of its own with the kernel's header.)
int tcpDataSegmentsIn(int socket);
