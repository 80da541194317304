// Identifiers of the Windows program's resources (morvane.rc): its menu
// commands, windows, dialogs and their controls. The window tests drive the
// program by these numbers, so they are part of what the program offers.
#pragma once

// The icon, the tool bar's images and the logo.
#define IDI_MORVANE 1
#define IDB_TOOLBAR 2
#define IDB_LOGO 3

#define IDR_MAINMENU 100
#define IDR_ACCELERATORS 101

// Commands of the menus and the tool bar.
#define IDM_LOAD 110
#define IDM_SAVE 111
#define IDM_EXIT 112
#define IDM_WRITEDEVICE 120
#define IDM_READDEVICE 121
#define IDM_VERIFYDEVICE 122
#define IDM_RESTARTDEVICE 123
#define IDM_LOCKBOOTBLOCK 124
#define IDM_ERASECHIP 125
#define IDM_VERIFYAFTERWRITE 130
#define IDM_WRITETILLSUCCESS 131
#define IDM_HELP 140
#define IDM_ABOUT 141
#define IDM_ENTERIAP 150
// The recent-file entries of the File menu: slot n is IDM_RECENTFILE + n (1 to 8).
#define IDM_RECENTFILE 160
// The buffer window, when the MDI client lists its children.
#define IDM_FIRSTCHILD 50000

// The main window's own children.
#define IDC_TOOLBAR 200
#define IDC_STATUSBAR 201
#define IDC_PROGRESSBAR 202
#define IDC_MDICLIENT 203
#define IDC_PANEL 204
// The buffer window's dump, a list of its lines.
#define IDC_DUMP 210

// The right panel (Panel1): the device and address fields and Cancel.
#define IDD_PANEL 300
#define IDC_SLAVELABEL 301
#define IDC_SLAVES 302
#define IDC_DEVICELABEL 303
#define IDC_DEVICES 304
#define IDC_DEVSTARTLABEL 305
#define IDC_DEVSTART 306
#define IDC_DEVENDLABEL 307
#define IDC_DEVEND 308
#define IDC_BUFSTARTLABEL 309
#define IDC_BUFSTART 310
#define IDC_BUFENDLABEL 311
#define IDC_BUFEND 312
#define IDC_CANCELJOB 313

// The file-type dialog.
#define IDD_FILETYPE 400
#define IDC_FILETYPEGROUP 401
#define IDC_BINARY 402
#define IDC_INTELHEX 403
#define IDC_BUFADDRLABEL 404
#define IDC_BUFADDR 405
#define IDC_FILEADDRLABEL 406
#define IDC_FILEADDR 407

// The about box.
#define IDD_ABOUT 500
#define IDC_ABOUTPANEL 501
#define IDC_LOGO 502
#define IDC_PRODUCTNAME 503
#define IDC_MODULENAME 504
#define IDC_VERSION 505

// The wait of Enter IAP.
#define IDD_IAPWAIT 600
#define IDC_IAPWAITTEXT 601
