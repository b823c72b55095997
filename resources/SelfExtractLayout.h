// SelfExtractLayout.h - the progress window's stored layout: sizes and
// positions in pixels at 96 DPI (the window scales them with the system DPI),
// and the window's built-in texts.
//
// A table rather than a DIALOGEX template: a template measures in dialog
// units, which follow the average character size of the dialog font, and
// the font that stands in for "MS Sans Serif" differs between systems; only
// pixel figures give the window the same rectangles everywhere.
#pragma once

namespace layout {

struct TBounds96 {
  int Left, Top, Width, Height;
};

constexpr wchar_t kCaption[] = L"SelfExtract";
constexpr int kClientWidth = 451;
constexpr int kClientHeight = 124;

// Every control uses this font: 8 points, 11 pixels high at 96 DPI.
constexpr wchar_t kFontFace[] = L"MS Sans Serif";
constexpr int kFontPoints = 8;

// Relative to the window's client area, except Image1: it fills Panel2.
constexpr TBounds96 kLblStat{0, 95, 451, 13};
constexpr TBounds96 kPanel2{9, 9, 59, 32};
constexpr TBounds96 kStatBar{0, 108, 451, 16};
constexpr TBounds96 kMmMsg{77, 9, 369, 75};

constexpr int kStatBarMin = 0;
constexpr int kStatBarMax = 100;
constexpr unsigned kTimer1Interval = 1000; // ms, running from creation

constexpr char kInitialStatus[] = "Status:";

// The default message, kept as UTF-16 so that it reads correctly whatever
// the system's ANSI code page is. The first line ends in one blank.
constexpr const wchar_t *kDefaultMessageLines[] = {
    L"압축해제후 실행합니다. ",
    L"프로그램 설치관련 파일을 자동압축해제합니다.",
    L"성공적으로 압축해제되면 자동실행됩니다.",
    L"잠시만 기다려 주십시오.",
};

} // namespace layout
