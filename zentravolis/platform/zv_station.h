/* What the plug-in and a test station share: the names of the files the
   plug-in leaves in the station's work folder, the run log's banner, the
   station tag of its uploads, the reply area of AT_CMD, the result codes a
   station must tell apart, the result table's columns, and the outcome
   record the plug-in hands to a host for every AT_MMI_TEST call (the
   OutcomeSetObserver export). Plain C, for host programs too; it sits
   beside zv_api.h at the ground floor so that every layer of the plug-in
   can include it. */
#ifndef ZV_STATION_H
#define ZV_STATION_H

#include "platform/zv_api.h"

/* The run log of a station window: the prefix, the window's name, the
   suffix ("Tolvaren_Window1.log"). */
#define ZV_RUN_LOG_PREFIX "Tolvaren_Window"
#define ZV_RUN_LOG_SUFFIX ".log"
/* The folder of the error records, one file per serial number. */
#define ZV_RECORD_FOLDER "MmiErrDir"
/* What the run log's line of a session start that passed begins with,
   before the serial number. */
#define ZV_BANNER_PREFIX "<<<<========================= SN: "
/* The station tag of every run summary the plug-in uploads. */
#define ZV_STATION_TAG 6
/* AT_CMD copies the whole accumulated reply: its `reply` holds this many
   bytes. */
#define ZV_REPLY_AREA_SIZE 81920

/* Result codes a station tells apart (the item contract has them all). A
   code of the link's failure counts towards the run's lost link; a failed
   switch of the serial path means the port's lines cannot be set. */
#define ZV_RESULT_OK 0
#define ZV_RESULT_AT_CMD_FAIL 3
#define ZV_RESULT_AT_FAIL 4
#define ZV_RESULT_BAD_ARM_CMD 5
#define ZV_RESULT_PORT_SWITCH_FAIL 14

/* The result table's columns in bytes of GBK text (a longer text is never
   cut), and the length of the "=" and "-" lines around it. */
#define ZV_NAME_COLUMN 15
#define ZV_RESULT_COLUMN 20
#define ZV_TIME_COLUMN 15
#define ZV_TABLE_RULE_LENGTH 73

/* What one AT_MMI_TEST call came to. */
typedef enum ZvOutcomeStage {
  ZV_STAGE_RESULT = 0,         /* the item ran: its result line was shown and its row uploaded */
  ZV_STAGE_RUN_END = 1,        /* HW@DEINIT ran; `code` is its result */
  ZV_STAGE_NOT_TESTED = 2,     /* IsTest 0: nothing done, code 0 */
  ZV_STAGE_RETEST_SKIPPED = 3, /* a retest, and the handset's record does not name it: code 0 */
  ZV_STAGE_LINK_LOST = 4,      /* the run's link is gone: recorded as failed, not tried, code 0 */
  ZV_STAGE_SETUP_FAILED = 5,   /* the first call's set-up failed (controller, TarVer): code -1 */
  ZV_STAGE_CONFIG_FAILED = 6,  /* Timeout, IsTest or TestCMD missing or unknown: code -1 */
  ZV_STAGE_SWITCH_FAILED = 7   /* the serial path could not be switched: code -1 */
} ZvOutcomeStage;

/* How the last request of the plug-in's own in an item ended: what its
   evidence's reply line is. */
typedef enum ZvReplyVerdict {
  ZV_REPLY_NONE = 0,      /* the item sent no request of its own */
  ZV_REPLY_PASSED = 1,    /* the line that passed it */
  ZV_REPLY_FAILED = 2,    /* the line that failed it */
  ZV_REPLY_TIMED_OUT = 3, /* no line decided in time: the end of what had come, if anything */
  ZV_REPLY_NOT_SENT = 4   /* the request could not be written */
} ZvReplyVerdict;

#define ZV_OUTCOME_VERSION 2
#define ZV_OUTCOME_COMMAND_SIZE 128
#define ZV_OUTCOME_NAME_SIZE 64
#define ZV_OUTCOME_MESSAGE_SIZE 64
#define ZV_OUTCOME_TIME_SIZE 32
#define ZV_OUTCOME_TEXT_SIZE 1024
#define ZV_OUTCOME_SERIAL_SIZE 256
#define ZV_OUTCOME_REQUEST_SIZE 128
#define ZV_OUTCOME_REPLY_SIZE 256
#define ZV_OUTCOME_QUESTION_SIZE 128
#define ZV_OUTCOME_PICTURE_SIZE 260

/* One record per AT_MMI_TEST call. Every field has a fixed size and place;
   the texts are GBK and always end in a NUL inside their array, a longer
   text cut at a whole character (`text_cut` and `serial_cut` say so). A host checks
   `size` and `version` before it reads further: a later version only adds
   fields at the end. */
typedef struct ZvOutcome {
  int size;        /* sizeof(ZvOutcome) of the plug-in that built it */
  int version;     /* ZV_OUTCOME_VERSION */
  int sequence;    /* 1 for the first record since the plug-in was loaded */
  int run;         /* the session start items since load: 1 during the first handset's run, 0 before */
  int stage;       /* a ZvOutcomeStage */
  int code;        /* what AT_MMI_TEST returns */
  int kind;        /* the test kind's number (0..32); -1 when no command was known */
  int window;      /* the station window the set-up read; 0 before it */
  int elapsed_ms;  /* from the call's start to its result */
  int text_cut;    /* 1 when `text` was cut to fit */
  int serial_cut;  /* 1 when `serial` was cut to fit: no file can be named by it */
  char command[ZV_OUTCOME_COMMAND_SIZE]; /* TestCMD as given; "" when missing */
  char name[ZV_OUTCOME_NAME_SIZE];       /* the kind's display name; "" when no command was known */
  char message[ZV_OUTCOME_MESSAGE_SIZE]; /* the result column (成功, 失败, ...); "" without a result line */
  char time[ZV_OUTCOME_TIME_SIZE];       /* the time column ("1.23S"); "" without a result line */
  char text[ZV_OUTCOME_TEXT_SIZE];       /* the description column as shown; else what the plug-in
                                            said (a run end: its last message), without its line end */
  char serial[ZV_OUTCOME_SERIAL_SIZE];   /* the handset's serial number; "" until this run's session start passed */
  /* Version 2: the item's evidence, what its verdict rests on (stage
     ZV_STAGE_RESULT; zero and "" otherwise). A failed item's reply is the
     last that failed; else the last it got. Control bytes of a reply show
     as \r, \n, \t or \xNN, as does a byte that starts no GBK character. */
  int reply_verdict;  /* a ZvReplyVerdict */
  int answer;         /* the operator's last answer: 1 yes, 2 no, 3 closed; 0 when nobody was asked */
  int evidence_cut;   /* 1 when a field below was cut to fit */
  char request[ZV_OUTCOME_REQUEST_SIZE];   /* the request whose reply is below, without its CR LF */
  char reply[ZV_OUTCOME_REPLY_SIZE];       /* its deciding line as received, without its CR LF */
  char question[ZV_OUTCOME_QUESTION_SIZE]; /* the question the operator answered */
  char picture[ZV_OUTCOME_PICTURE_SIZE];   /* the picture file judged */
} ZvOutcome;

/* The size of a version 1 record, which ends at `serial`. */
#define ZV_OUTCOME_V1_SIZE (11 * 4 + ZV_OUTCOME_COMMAND_SIZE + ZV_OUTCOME_NAME_SIZE + ZV_OUTCOME_MESSAGE_SIZE + \
                            ZV_OUTCOME_TIME_SIZE + ZV_OUTCOME_TEXT_SIZE + ZV_OUTCOME_SERIAL_SIZE)

/* The observer gets each record on the calling thread, before AT_MMI_TEST
   returns; a record of stage ZV_STAGE_RESULT comes just before the item's
   result line reaches the message callback. The record lives only during
   the call: copy what is kept. */
typedef void(ZV_CALL* ZvOutcomeObserver)(void* context, const ZvOutcome* outcome);

/* The codes after which the run's link counts as failing. */
static inline int ZvIsLinkFailure(int code) {
  return code == ZV_RESULT_AT_CMD_FAIL || code == ZV_RESULT_AT_FAIL || code == ZV_RESULT_BAD_ARM_CMD;
}

#endif /* ZV_STATION_H */
