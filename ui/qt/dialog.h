#pragma once
// What every dialog of the window does as a dialog template runs: it carries its template's
// name and caption, runs modally to IDOK or IDCANCEL, is filled by OnInitDialog when it
// first shows, and ends through OnOK and OnCancel. Its controls are laid out from a table
// like the template's, in dialog units.

#include "ui/qt/dialog_units.h"

#include <QDialog>

#include <initializer_list>

class CDialog : public QDialog {
    Q_OBJECT

public:
    /// The frame of the small dialogs: a title bar with the window menu and the close box.
    static constexpr Qt::WindowFlags kDialogFrame =
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

    /// szTemplate is the template's identifier, the name the dialog is found by
    /// ("IDD_TCPIP"); szCaption its title.
    CDialog(const char* szTemplate, const char* szCaption, QWidget* pParent, Qt::WindowFlags flags = kDialogFrame);

    /// Runs the dialog modally: IDOK or IDCANCEL.
    int DoModal();

    /// OK and Enter: OnOK.
    void accept() override;
    /// Cancel, Escape and the close box: OnCancel.
    void reject() override;

protected:
    /// Runs once, when the dialog first shows.
    virtual void OnInitDialog() {}
    /// Ends the dialog with IDOK.
    virtual void OnOK();
    /// Ends the dialog with IDCANCEL.
    virtual void OnCancel();

    void showEvent(QShowEvent* pEvent) override;

private:
    bool m_bInitialized = false;
};

/// One control of a dialog template.
struct DialogControl {
    QWidget* pControl;
    const char* szId;  ///< the identifier's name it is found by ("IDC_START"); null for a static text
    const char* szCaption;  ///< null for none
    int x, y, cx, cy;  ///< place and size, dialog units
};

/// Names the controls, gives them their captions (a button's or label's text, a group
/// box's title) and places them.
void PlaceControls(const CDialogUnits& du, std::initializer_list<DialogControl> controls);
