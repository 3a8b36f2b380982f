/* A stand-in for the DMX interface library: records every call so tests can
   check what the objects send. STAND_IN_INIT (environment) sets what Init answers. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

struct StandInLog {
    int initCalls, initArgument, closeCalls, blockCalls, blockCount;
    unsigned char block[512];
    int singleCalls, lastChannel, lastLevel;
    unsigned long lastCaller; /* pthread_self() of the last SendSingle */
    int channels[64];         /* the channels of the first 64 SendSingle calls */
    int closedBeforeLastSingle;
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
    if (log_.singleCalls < 64) log_.channels[log_.singleCalls] = channel;
    if (log_.closeCalls > 0) log_.closedBeforeLastSingle = 1;
    ++log_.singleCalls;
    log_.lastCaller = (unsigned long)pthread_self();
    log_.lastChannel = channel;
    log_.lastLevel = level;
    return 1;
}
#endif
