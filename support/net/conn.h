// Conn is the library's (feedprobe/net/conn.h).
#ifndef FEEDPROBE_SUPPORT_NET_CONN_H_
#define FEEDPROBE_SUPPORT_NET_CONN_H_

#include "feedprobe/net/conn.h"

#endif  // FEEDPROBE_SUPPORT_NET_CONN_H_
