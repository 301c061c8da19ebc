/* The plug-in's C exports, one line each: where it ships (ALL, LINUX or
   WINDOWS), its result type, its name and its parameters. zv_exports.h
   declares every one and its function type from this list; the build makes
   the Windows .def and the Linux version script from it, and the export
   checks read it. Adding an export: one line here and its entry function in
   exports.cpp. No include guard: each reader defines ZV_EXPORT first. */

/* Runs the test item that `params` describes; its result code, 0 for an
   item not tested, -1 for a set-up or configuration failure. The callback
   and context of the first call whose set-up passes serve every later
   message. */
ZV_EXPORT(ALL, int, AT_MMI_TEST, (const char* params, ZvMsgCallback callback, void* context))
ZV_EXPORT(ALL, int, ComPortOpen, (int port, int baud))
ZV_EXPORT(ALL, int, ComPortClose, (int port))
ZV_EXPORT(ALL, int, ComPortOpen_Ex, (const char* params, ZvMsgCallback callback, void* context))
ZV_EXPORT(ALL, int, ComPortClose_Ex, (const char* params, ZvMsgCallback callback, void* context))
/* `reply` must hold 81,920 bytes: the whole accumulated reply is copied. */
ZV_EXPORT(ALL, int, AT_CMD, (int port, const char* command, char* reply, unsigned int timeoutMs))
ZV_EXPORT(ALL, int, AT_CMD_Ex, (const char* params, ZvMsgCallback callback, void* context))
/* `out` must hold strlen(reply) + 1 bytes. Always 0. */
ZV_EXPORT(ALL, int, AT_Parse, (const char* reply, char* out))
/* From then on the plug-in's operator questions go to `handler` on the
   asking thread instead of its windows: kind 0 with the yes/no question
   (GBK), kind 1 with the path of the picture to judge. The handler returns 1
   (yes, success), 2 (no, failure) or 3 (closed); any other value counts as 3,
   and only 1 passes an item. A null handler puts the windows back. */
ZV_EXPORT(ALL, void, OperatorSetHandler, (OperatorHandler handler, void* context))
/* Linux: COMn opens `path` instead of /dev/ttyS{n-1}. 0, or -1 for a port
   outside 0..127 or a null or empty path. */
ZV_EXPORT(LINUX, int, ComPortSetDevice, (int port, const char* path))
/* Every byte written to or read from a port of the plug-in goes to the
   callback from now on, as the platform layer passes it; null stops. */
ZV_EXPORT(ALL, void, ComPortSetTrace, (ZvLineTraceCallback callback, void* context))
/* From now on every AT_MMI_TEST call hands its outcome record
   (platform/zv_station.h) to `observer` before it returns; null stops. */
ZV_EXPORT(ALL, void, OutcomeSetObserver, (ZvOutcomeObserver observer, void* context))
