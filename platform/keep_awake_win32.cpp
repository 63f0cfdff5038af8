#include "platform/keep_awake.h"

#include "platform/windows_api.h"

namespace plat {

CKeepAwake::~CKeepAwake()
{
    Release();
}

bool CKeepAwake::Hold()
{
    if (m_bHeld)
        return true;
    // The display may turn off; the system may not sleep.
    m_bHeld = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    return m_bHeld;
}

void CKeepAwake::Release()
{
    if (!m_bHeld)
        return;
    ::SetThreadExecutionState(ES_CONTINUOUS);
    m_bHeld = false;
}

}  // namespace plat
