/*
 * Finds the handler for a message by searching linked static tables, starting with the object's
 * own class and ending at CCmdTarget's empty one.
 */
#include "framework/message_map.h"

const MessageMap* CCmdTarget::GetThisMessageMap() {
    static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CCmdTarget::OnCmdMsg(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                          LRESULT& result) {
    for (const MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->handler != nullptr; ++entry) {
            // Code and id count only for WM_COMMAND. The first match wins, so a derived class's
            // entry hides its base's.
            const bool matches =
                entry->message == message &&
                (message != WM_COMMAND || (entry->code == code && entry->id == id));
            if (matches) {
                result = entry->handler(this, wParam, lParam);
                return true;
            }
        }
    }
    return false;
}
