// The dialog program's pure parts and its framework's building blocks, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/icon_layout.h"
#include "framework/controls.h"
#include "framework/invalid_arg.h"
#include "framework/message_map.h"
#include "framework/text.h"

namespace {

// --- minimised painting -------------------------------------------------------------------------

TEST(CentredIconOffset, TruncatesTowardZero) {
    // A client narrower than the icon: (10 - 32 + 1) / 2 is -10.5, truncated to -10, not -11.
    EXPECT_EQ(CentredIconOffset(10, 32), -10);
    // 109 / 2 is cut to 54, which leaves 54 on both sides of the icon.
    EXPECT_EQ(CentredIconOffset(140, 32), 54);
}

TEST(CentredIconOffset, CentresExactlyWhenTheSpareRoomIsEven) {
    EXPECT_EQ(CentredIconOffset(96, 32), 32);  // 32 + 32 + 32
    EXPECT_EQ(CentredIconOffset(32, 32), 0);
    // With negative room the added 1 still counts: the result is -15, where exact centring would
    // give -16.
    EXPECT_EQ(CentredIconOffset(0, 32), -15);  // -31 / 2
}

// --- CString ------------------------------------------------------------------------------------

TEST(CString, FormatsPortNames) {
    CString name;
    name.Format(L"COM%d", 12);
    EXPECT_EQ(name, L"COM12");
    EXPECT_EQ(name.GetLength(), 5);
}

// %ls names a wide string explicitly, because the meaning of a plain %s in a wide format differs
// between C libraries. The result is 5002 characters long.
TEST(CString, FormatGrowsPastItsFirstBuffer) {
    const std::wstring long_text(5000, L'x');
    CString text;
    text.Format(L"%ls|%d", long_text.c_str(), 7);
    EXPECT_EQ(text.GetString(), long_text + L"|7");
}

// The throw must come before the text is touched, so the old content survives.
TEST(CString, NegativeLengthIsAnInvalidArgument) {
    CString text(L"kept");
    EXPECT_THROW(text.GetBufferSetLength(-1), CInvalidArgException);
    EXPECT_EQ(text, L"kept");
}

// Eight characters are asked for and five written, the null included. ReleaseBuffer without a
// length counts up to that null, so the length ends as 4.
TEST(CString, BufferWrittenInPlaceEndsAtItsNull) {
    CString text;
    wchar_t* buffer = text.GetBufferSetLength(8);
    wcscpy(buffer, L"COM7");
    text.ReleaseBuffer();
    EXPECT_EQ(text, L"COM7");
    EXPECT_EQ(text.GetLength(), 4);
}

// The two-byte and the three-byte sequence must each become one wide character. In the literal,
// the h and the dot end the hex escapes; a digit or a letter from a to f there would be read as
// part of the escape.
TEST(Utf8, RoundTripsNamesBeyondAscii) {
    const std::string utf8 = "Z\xC3\xA4hler-\xE2\x82\xAC.bin";  // "Zähler-€.bin"
    const CString wide = Utf8ToWide(utf8);
    EXPECT_EQ(wide, L"Z\u00e4hler-\u20ac.bin");
    EXPECT_EQ(WideToUtf8(wide), utf8);
    EXPECT_EQ(WideToUtf8(L""), "");
}

TEST(CInvalidArgException, CarriesTheSystemTextWithoutLineBreak) {
    wchar_t raw[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_INVALID_PARAMETER, 0, raw, 512, nullptr);
    const std::wstring text = CInvalidArgException().GetErrorMessage();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\n');
    EXPECT_NE(text.back(), L'\r');
    // rfind from position 0 can match only at the start, so this is a prefix test. Taking the
    // expected text from the system keeps the test independent of its language.
    EXPECT_EQ(std::wstring(raw).rfind(text, 0), 0u) << "the system's own text, trimmed";
}

// --- CComboBox on a real drop-down --------------------------------------------------------------

class PortList : public testing::Test {
  protected:
    void SetUp() override {
        // Without CBS_SORT the list keeps the order of insertion, so COMn sits at index n - 1. The
        // index checks below rest on this.
        hwnd_ = CreateWindowExW(0, L"ComboBox", L"", CBS_DROPDOWN | WS_VSCROLL | WS_POPUP, 0, 0,
                                100, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (hwnd_ == nullptr && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
            // Wine creates no window without an X display; CTest runs these on Xvfb.
            GTEST_SKIP() << "no display";
        }
        // With a display set, a missing window is a failure and not a skip.
        ASSERT_NE(hwnd_, nullptr);
        ports_.Attach(hwnd_);
        for (int n = 1; n <= 20; ++n) {
            CString name;
            name.Format(L"COM%d", n);
            ports_.AddString(name);
        }
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no window. Detach takes the
        // handle out of ports_ before the window is destroyed.
        if (hwnd_ != nullptr) {
            DestroyWindow(ports_.Detach());
        }
    }

    HWND hwnd_ = nullptr;
    CComboBox ports_;
};

TEST_F(PortList, SelectStringAfterTheFirstItemFindsCom2NotCom20) {
    EXPECT_EQ(ports_.SelectString(0, L"COM2"), 1);
    EXPECT_EQ(ports_.GetCurSel(), 1);
    CString name;
    ports_.GetLBText(ports_.GetCurSel(), name);
    EXPECT_EQ(name, L"COM2");
}

// The lower-case argument also shows that the search ignores case.
TEST_F(PortList, SelectStringStartsAfterTheGivenItem) {
    // From item 1 the search begins at item 2, so the first "COM2" prefix it meets is COM20.
    EXPECT_EQ(ports_.SelectString(1, L"com2"), 19);
}

// Sorted as text, COM10 would come straight after COM1, at index 1.
TEST_F(PortList, ItemsKeepInsertionOrder) {
    CString name;
    ports_.GetLBText(9, name);
    EXPECT_EQ(name, L"COM10");
}

TEST_F(PortList, NoSelectionIsAnInvalidArgument) {
    ports_.SelectString(0, L"COM2");
    // Index -1 clears the selection made above, so GetCurSel returns CB_ERR, and that value is
    // what GetLBText must refuse without changing name.
    SendMessageW(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ASSERT_EQ(ports_.GetCurSel(), CB_ERR);
    CString name(L"unchanged");
    EXPECT_THROW(ports_.GetLBText(ports_.GetCurSel(), name), CInvalidArgException);
    EXPECT_EQ(name, L"unchanged");
}

// --- message maps -------------------------------------------------------------------------------

class BaseTarget : public CCmdTarget {
  public:
    // Each handler adds its own power of ten, so the sum tells which ones ran: 100 means
    // OnOverride alone, 110 would mean that OnSecond ran too.
    int calls = 0;
    void OnFirst() { calls += 1; }
    void OnSecond() { calls += 10; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseTarget, CCmdTarget)
ON_COMMAND(100, &BaseTarget::OnFirst)
ON_COMMAND(200, &BaseTarget::OnSecond)
END_MESSAGE_MAP()

class DerivedTarget : public BaseTarget {
  public:
    // A made-up handle that is only passed through and compared, never drawn.
    HICON icon = reinterpret_cast<HICON>(0x1234);
    void OnOverride() { calls += 100; }
    void OnPaint() { calls += 1000; }
    HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(icon); }
    DECLARE_MESSAGE_MAP()
};

// Command 200 is mapped here and in BaseTarget, which is named as the next map to search; command
// 100 is only there.
BEGIN_MESSAGE_MAP(DerivedTarget, BaseTarget)
ON_BN_CLICKED(200, &DerivedTarget::OnOverride)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

TEST(MessageMap, DerivedEntriesComeBeforeTheBaseClass) {
    DerivedTarget target;
    LRESULT result = -1;
    ASSERT_TRUE(target.OnCmdMsg(WM_COMMAND, BN_CLICKED, 200, 0, 0, result));
    EXPECT_EQ(target.calls, 100);
}

TEST(MessageMap, BaseEntriesAreReachedThroughTheChain) {
    DerivedTarget target;
    LRESULT result = -1;
    // The code 0 equals BN_CLICKED, the code that the test above passes by name.
    ASSERT_TRUE(target.OnCmdMsg(WM_COMMAND, 0, 100, 0, 0, result));
    EXPECT_EQ(target.calls, 1);
}

// An unknown id, a known id with another notification code and a message without an entry must
// each run no handler and leave result at -1.
TEST(MessageMap, UnmappedCommandsAndCodesAreNotHandled) {
    DerivedTarget target;
    LRESULT result = -1;
    EXPECT_FALSE(target.OnCmdMsg(WM_COMMAND, 0, 300, 0, 0, result));
    EXPECT_FALSE(target.OnCmdMsg(WM_COMMAND, BN_DOUBLECLICKED, 100, 0, 0, result));
    EXPECT_FALSE(target.OnCmdMsg(WM_SIZE, 0, 0, 0, 0, result));
    EXPECT_EQ(target.calls, 0);
    EXPECT_EQ(result, -1);
}

TEST(MessageMap, WindowMessagesReachTheirHandlersWithResults) {
    DerivedTarget target;
    LRESULT result = 0;
    ASSERT_TRUE(target.OnCmdMsg(WM_PAINT, 0, 0, 0, 0, result));
    EXPECT_EQ(target.calls, 1000);
    ASSERT_TRUE(target.OnCmdMsg(WM_QUERYDRAGICON, 0, 0, 0, 0, result));
    EXPECT_EQ(result, reinterpret_cast<LRESULT>(target.icon));
}

}  // namespace
