/* A stand-in for the DMX interface library: records every call so tests can
   check what the objects send. STAND_IN_INIT (environment) sets what Init answers. */
#include <stdlib.h>
#include <string.h>

struct StandInLog {
    int initCalls, initArgument, closeCalls, blockCalls, blockCount;
    unsigned char block[512];
    int singleCalls, lastChannel, lastLevel;
};

static struct StandInLog log_;

struct StandInLog* StandInLog(void) { return &log_; }

int Init(int interfaces) {
    const char* answer = getenv("STAND_IN_INIT");
    ++log_.initCalls;
    log_.initArgument = interfaces;
    return answer ? atoi(answer) : 1;
}

int Close(void) { return ++log_.closeCalls; }

int GetOutUniverseCount(void) { return 1; }

int SendDMXData(const unsigned char* levels, int count) {
    ++log_.blockCalls;
    log_.blockCount = count;
    memcpy(log_.block, levels, count < 512 ? (size_t)count : 512);
    return count;
}

#ifndef QEL_STAND_IN_WITHOUT_SEND_SINGLE
int SendSingle(int channel, int level) {
    ++log_.singleCalls;
    log_.lastChannel = channel;
    log_.lastLevel = level;
    return 1;
}
#endif
