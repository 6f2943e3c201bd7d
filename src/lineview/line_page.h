#pragma once
// The line view's page: every station as a section of tiles styled as the station's board.

#include "board/board.h"

namespace zorvane {

// /, /board.css and /events.js (the station board's style and event stream client, shared),
// /line.css, /line.js.
const BoardPage& LinePage();

}  // namespace zorvane
