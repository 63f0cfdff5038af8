#pragma once
// The race log window on Windows, from the template IDD_RACELOG: modeless, resizable,
// owned by the main window. It reads the race log's model on a 200 ms window timer into
// a virtual list (the list asks for the cells it shows), so a flood of passings costs the
// bridge nothing but the model's short lock (ui/common/race_log.h).
//
// Threading: user-interface thread only.

#include "core/run/bridge_engine.h"
#include "platform/windows_api.h"
#include "ui/common/race_log.h"
#include "ui/win32/dialog_proc.h"

#include <string>

class CRaceLogDlg {
public:
    static constexpr UINT kRefreshMs = 200;

    CRaceLogDlg(const CRaceLogModel& model, const CBridgeEngine& engine, CRunJournal* journal);
    ~CRaceLogDlg();
    CRaceLogDlg(const CRaceLogDlg&) = delete;
    CRaceLogDlg& operator=(const CRaceLogDlg&) = delete;

    /// Makes the window over hOwner at its first call, then shows it and brings it to
    /// the front. False when it could not be made (a box has said so).
    bool Show(HWND hOwner);
    /// The window; null before it is made.
    HWND GetSafeHwnd() const { return m_hWnd; }
    /// Keys for the window's controls (Tab, Enter, Escape), from the main loop.
    bool PreTranslateMessage(MSG& msg);
    /// Looks at the model now (the timer does so every kRefreshMs).
    void Refresh();

private:
    void PlaceBesideOwner(HWND hOwner);
    template <class T>
    friend INT_PTR CALLBACK ObjectDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void Layout();
    /// A cell the list asks for.
    void OnGetDispInfo(NMHDR* pHeader);
    /// A tooltip asks for the whole text of the line under the mouse.
    void OnToolTipText(NMHDR* pHeader);
    void OnOpenJournalFolder();
    void SetText(int nId, const std::string& text);

    const CRaceLogModel& m_model;
    const CBridgeEngine& m_engine;
    CRunJournal* const m_pJournal;
    HWND m_hWnd = nullptr;
    RaceLogRows m_rows;
    unsigned long m_nNoticesShown = 0;
    std::string m_strNotices;
    /// The text handed to the list for the cell it asked for last; lives until it asks again.
    std::string m_strCell;
    std::wstring m_strCellWide;
    /// The same for the tooltip's text.
    std::wstring m_strTip;
};
