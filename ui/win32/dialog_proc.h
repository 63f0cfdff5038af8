#pragma once
// The dialog procedure of a modeless window object made with CreateDialogParam and the
// object as its parameter: the object rides with the window (DWLP_USER), gets every
// message through its OnMessage, its m_hWnd is set at WM_INITDIALOG and cleared once the
// window is gone. The class names it a friend.
//
// Threading: the window's thread.

#include "platform/windows_api.h"

template <class T>
INT_PTR CALLBACK ObjectDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    T* pObject = nullptr;
    if (message == WM_INITDIALOG) {
        pObject = reinterpret_cast<T*>(lParam);
        SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        pObject->m_hWnd = hWnd;
    } else {
        pObject = reinterpret_cast<T*>(GetWindowLongPtrA(hWnd, DWLP_USER));
    }
    if (!pObject)
        return FALSE;
    const INT_PTR result = pObject->OnMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY)
        pObject->m_hWnd = nullptr;
    return result;
}
