// ranks.h: the processes that share one zelfold run. zelfold runs as the only one
// (ranks_serial.cpp); zelfold-mpi as one of an MPI job's (ranks_mpi.cpp). The rest of the
// program sees only this record, so that the serial program never links MPI.
#pragma once

namespace fold {

struct Ranks {
    int rank = 0;    // this process; 0 creates and writes the output and prints
    int count = 1;   // processes in the run
    int local = 1;   // of them, those on this node, which share its cores
    // Rank 0's n, on every rank.
    long (*share)(long n) = nullptr;
    // n values to rank 0, which takes them in the order that each rank sends them.
    void (*send)(const double* values, long n) = nullptr;
    void (*receive)(int from, double* values, long n) = nullptr;
    // Ranks other than 0 print nothing but while they read their own part of the input
    // (speak(true) to speak(false)), where a failure is theirs alone: every message of the
    // run is then printed once.
    void (*speak)(bool on) = nullptr;
    // Whether every rank succeeded, on every rank, from each one's own succeeded: rank 0 puts
    // the output in place only then. A rank that died never answers, and the job then ends
    // every rank (the output is dropped by the signal that ends rank 0).
    bool (*agree)(bool succeeded) = nullptr;
};

// The ranks of this process's run. Called first in main, with its arguments; in an MPI job
// it also arranges that a failing exit of any rank ends the whole job with that status.
Ranks startRanks(int* argc, char*** argv);

}  // namespace fold
