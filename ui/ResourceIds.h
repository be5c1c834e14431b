#pragma once
// The resource ids of the desktop tool: dialog templates, strings, the icon, the controls and
// the system commands. Controls carry their id as the dynamic property "controlId" and their
// name as objectName, so tests and scripted runs find them by either.

namespace tarquel {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_IMAGE_LIST = 1000;
inline constexpr int IDC_FOLDER_EDIT = 1001;
inline constexpr int IDC_BROWSE = 1002;
inline constexpr int IDC_COLOR_RECOG = 1003;
inline constexpr int IDC_SHAPE_RECOG = 1004;
inline constexpr int IDC_ERODE = 1005;
inline constexpr int IDC_DILATE = 1006;
inline constexpr int IDC_EDGE_DETECT = 1007;
inline constexpr int IDC_COMBINED_RECOG = 1008;

// System commands. Their low four bits are free for the window system's own use, so the
// handler compares an id masked with kSystemCommandMask.
inline constexpr unsigned IDM_ABOUTBOX = 0x10;
inline constexpr unsigned kSystemCommandClose = 0xF060;
inline constexpr unsigned kSystemCommandMask = 0xFFF0;

// The name of the dynamic property that holds a control's id.
inline constexpr char kControlIdProperty[] = "controlId";

}  // namespace tarquel
