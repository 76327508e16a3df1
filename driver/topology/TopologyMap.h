// Numbering of nodes, sockets, controllers and channels. 255 means "none".
#pragma once
#include "../base/Base.h"

UINT8 NodeToSocket(UINT8 Node);
UINT8 NodeToMcIndex(UINT8 Node);
UINT8 SocketMcToNode(UINT8 Socket, UINT8 McIndex);
UINT8 NodeChannelToSocketChannel(UINT8 Node, UINT8 Channel);
