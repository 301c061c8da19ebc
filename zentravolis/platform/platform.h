// The operating-system layer. The plug-in calls the Win32 services it was
// designed on only through these functions, so that in-memory ports and the
// virtual clock (virtual_io.h) sit under the very same code on both systems.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "text/zv_text.h"
#include "win32_types.h"

namespace plat {

// Comm and kernel services, with Win32 semantics.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                   DWORD disposition, DWORD flags, HANDLE tmpl);
BOOL CloseHandle(HANDLE h);
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
BOOL ReadFile(HANDLE h, void* buf, DWORD n, DWORD* got, OVERLAPPED* ov);
BOOL WriteFile(HANDLE h, const void* buf, DWORD n, DWORD* put, OVERLAPPED* ov);
BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, BOOL wait);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, DCB* dcb);
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t);
BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t);
BOOL PurgeComm(HANDLE h, DWORD flags);
BOOL EscapeCommFunction(HANDLE h, DWORD func);
BOOL SetCommBreak(HANDLE h);
BOOL ClearCommBreak(HANDLE h);
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
BOOL TransmitCommChar(HANDLE h, char c);
BOOL GetCommConfig(HANDLE h, COMMCONFIG* cc, DWORD* size);
BOOL SetCommConfig(HANDLE h, COMMCONFIG* cc, DWORD size);
BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* cc, DWORD* size);
BOOL SetDefaultCommConfigA(const char* name, COMMCONFIG* cc, DWORD size);
BOOL GetCommProperties(HANDLE h, COMMPROP* p);
BOOL GetCommModemStatus(HANDLE h, DWORD* status);
BOOL SetCommMask(HANDLE h, DWORD mask);
BOOL GetCommMask(HANDLE h, DWORD* mask);
BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov);
BOOL FlushFileBuffers(HANDLE h);
BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
BOOL CancelIo(HANDLE h);
DWORD GetLastError();

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* entry);
BOOL FreeLibrary(HMODULE module);

// Linux: from now on \\.\COMn opens `path` (a pseudo-terminal, a USB
// adapter) instead of /dev/ttyS{n-1}; false for a port outside 0..127 or a
// null or empty path. The host sets it through an export of its own.
bool SetComDevice(int com, const char* path);
void ClearComDevices();

// The one clock behind every wait of the plug-in.
DWORD GetTickCount();
void Sleep(DWORD ms);

// Process and file services. Paths are written the Windows way (backslashes);
// the layer turns them into the system's form before any file call.
DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD size);
DWORD GetFileAttributesA(const char* path);
BOOL CreateDirectoryA(const char* path, void* security);
std::string NativePath(const std::string& path);
FILE* OpenFile(const std::string& path, const char* mode);
bool RenameFile(const std::string& from, const std::string& to);  // replaces `to`
// Adds `line` and the station's line end to the end of `path`, made when
// missing, in one write; false when it cannot be opened or written.
bool AppendLine(const std::string& path, const std::string& line);
bool RemoveFile(const std::string& path);
// The names in `folder`, "." and ".." left out; none when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);
// Opens `path` for writing, created or emptied, as a file being written:
// until it is closed, RemoveUnlessBeingWritten leaves it alone, in this
// process and in any other.
FILE* OpenFileForSave(const std::string& path);
// Removes the file at `path` unless a process has it open from
// OpenFileForSave (a save under way, of another station on the same
// folder); a crashed writer holds nothing. True when it was removed.
bool RemoveUnlessBeingWritten(const std::string& path);
// Pushes what was written to `file` through to the disk (fflush, then the
// system's own flush); false when either fails, a full disk among others.
bool CommitFile(FILE* file);
// Makes a rename or removal in `folder` durable, so that a power loss keeps
// the folder's old entry or its new one; false when the system refused.
bool SyncFolder(const std::string& folder);
// The path, made absolute, is within what the system's file calls take
// (MAX_PATH on Windows); a longer one would be refused by some calls and not
// by others.
bool PathFits(const std::string& path);

// GBK text walked by characters (text/zv_text.h holds the rule).
using zvtext::GbkCharBytes;
using zvtext::GbkFindLast;
using zvtext::GbkFit;

// Text in a code page to UTF-16, with Win32 semantics. CP_ACP is the
// system's ANSI code page on Windows and code page 936 (GBK) on Linux, the
// station's own; 936 may also be named. Flags: 0, MB_PRECOMPOSED (1),
// MB_ERR_INVALID_CHARS (8).
int MultiByteToWideChar(unsigned int codePage, DWORD flags, const char* text, int textBytes,
                        WCHAR* wide, int wideCount);

}  // namespace plat
