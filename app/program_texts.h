/* Texts the program says whichever face it shows, the window or the bridge without one
   (--headless). The window's string table takes them too, and the Windows resource script
   is compiled from that, so only preprocessor definitions stand here. */
#ifndef VAVI_APP_PROGRAM_TEXTS_H
#define VAVI_APP_PROGRAM_TEXTS_H

/* The system's sockets could not be started (Windows), before anything else is done */
#define TEXT_IDP_SOCKETS_INIT_FAILED "Windows sockets initialization failed."

#endif
