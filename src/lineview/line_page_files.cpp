#include "lineview/line_page.h"

// Built into the program at build time (cmake/embed-files.cmake); the tiles' style and the event
// stream's client are the station board's own.
#include "board_page_embedded.h"
#include "line_page_embedded.h"

namespace zorvane {

const BoardPage& LinePage() {
    static const BoardPage page = {
        {"/", "text/html; charset=utf-8", LINE_PAGE_HTML, LINE_PAGE_HTML_SIZE},
        {"/board.css", "text/css; charset=utf-8", BOARD_PAGE_CSS, BOARD_PAGE_CSS_SIZE},
        {"/line.css", "text/css; charset=utf-8", LINE_PAGE_CSS, LINE_PAGE_CSS_SIZE},
        {"/line.js", "text/javascript; charset=utf-8", LINE_PAGE_JS, LINE_PAGE_JS_SIZE},
        {"/events.js", "text/javascript; charset=utf-8", BOARD_EVENTS_JS, BOARD_EVENTS_JS_SIZE},
    };
    return page;
}

}  // namespace zorvane
