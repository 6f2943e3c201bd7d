#pragma once
// Message maps: one static table per class binds a window message (and, for WM_COMMAND, the
// notification code and the control id) to a member function. Each table names its base class's
// table, so a lookup walks from the most derived class up to CCmdTarget.

#include <windows.h>

class CCmdTarget;

// Calls the bound member function on target; the result goes back to the window manager.
using MessageHandler = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;
    UINT code;  // WM_COMMAND: notification code (0 for a click, a menu or an accelerator)
    UINT id;    // WM_COMMAND: control or command id
    MessageHandler handler;  // null ends the table
};

struct MessageMap {
    const MessageMap* (*base)();  // null for CCmdTarget's own table
    const MessageMapEntry* entries;
};

// The root of every class that has a message map: the application and the windows.
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;

    // Runs the handler that this object's map (or a base class's) binds to the message, and
    // stores its result. False when no table has an entry for it.
    bool OnCmdMsg(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT& result);

  protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;
};

// In the class body.
// clang-format off
#define DECLARE_MESSAGE_MAP()                                  \
protected:                                                     \
    static const MessageMap* GetThisMessageMap();              \
    const MessageMap* GetMessageMap() const override;

// In the class's source file: BEGIN_MESSAGE_MAP(Class, Base) entries... END_MESSAGE_MAP().
// The entries are captureless lambdas, so every handler is called with its own exact type.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                 \
    const MessageMap* theClass::GetMessageMap() const {        \
        return GetThisMessageMap();                            \
    }                                                          \
    const MessageMap* theClass::GetThisMessageMap() {          \
        using ThisClass [[maybe_unused]] = theClass;           \
        using TheBaseClass = baseClass;                        \
        static const MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                      \
            {0, 0, 0, nullptr}};                               \
        static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
        return &map;                                           \
    }

#define ZORVANE_MAP_COMMAND(notification, commandId, memberFxn)                 \
    {WM_COMMAND, (notification), static_cast<UINT>(commandId),                  \
     [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {                        \
         (static_cast<ThisClass*>(target)->*(memberFxn))();                     \
         return 0;                                                              \
     }},

// A command from a menu, an accelerator or a button: void memberFxn().
#define ON_COMMAND(commandId, memberFxn) ZORVANE_MAP_COMMAND(0, commandId, memberFxn)
// A button's click: void memberFxn().
#define ON_BN_CLICKED(controlId, memberFxn) ZORVANE_MAP_COMMAND(BN_CLICKED, controlId, memberFxn)

// WM_PAINT: void OnPaint().
#define ON_WM_PAINT()                                                           \
    {WM_PAINT, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {        \
         static_cast<ThisClass*>(target)->OnPaint();                            \
         return 0;                                                              \
     }},

// WM_QUERYDRAGICON: HCURSOR OnQueryDragIcon().
#define ON_WM_QUERYDRAGICON()                                                   \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         return reinterpret_cast<LRESULT>(                                      \
             static_cast<ThisClass*>(target)->OnQueryDragIcon());               \
     }},
// clang-format on
