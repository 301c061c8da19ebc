/* Resource and control numbers of the plug-in's dialogs. Shared by
   zentravolis.rc and the dialog code; plain macros so that windres can read
   it. The numbers are fixed: they are part of the DLL as shipped. */
#ifndef ZENTRAVOLIS_RESOURCE_IDS_H
#define ZENTRAVOLIS_RESOURCE_IDS_H

/* Picture question with "成功" / "失败" (success / failure). */
#define IDD_PICTURE_DIALOG 1000
/* Yes/no operator prompt with "是" / "否". */
#define IDD_PROMPT_DIALOG 1001
/* Static text of the prompt dialog that shows the question. */
#define IDC_PROMPT_TEXT 1002

/* The buttons of both dialogs are the standard IDOK (1) and IDCANCEL (2), so
   that Enter and Escape answer them. */

#endif
