// ranks_mpi.cpp: zelfold-mpi's ranks: the processes of MPI_COMM_WORLD. Block results travel
// to rank 0 in point-to-point messages, which rank 0 takes in block order. Ranks other than
// 0 keep their standard output and error on /dev/null except while they read their part of
// the input. Every exit goes through an exit handler: a failing one aborts the job with its
// status, so that a failure on any rank ends every rank; a successful one finalizes MPI.
#include "ranks.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fold {
namespace {

// MPI counts are ints: longer messages go in pieces of this many values.
constexpr long kPiece = 1L << 28;
constexpr int kBlockTag = 16;

// How long a quiet rank that fails waits for rank 0 to end the job (see endRank).
constexpr unsigned kQuietFailureSeconds = 10;

int rank = 0;
int quietFd = -1;
int savedOut = -1;
int savedErr = -1;
bool speaking = false;

// A failure outside a rank's own reading (options, specifications, weights) is every rank's,
// and rank 0 prints it: a quiet rank then waits for rank 0 to end the job, as an abort of its
// own could kill rank 0 before the message is out. It ends the job itself only when rank 0
// does not (a failure of this rank alone).
void endRank(int status, void*)
{
    if (status != 0) {
        if (rank != 0 && !speaking) sleep(kQuietFailureSeconds);
        MPI_Abort(MPI_COMM_WORLD, status);
    }
    MPI_Finalize();
}

long share(long n)
{
    MPI_Bcast(&n, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    return n;
}

void send(const double* values, long n)
{
    for (long at = 0; at < n; at += kPiece)
        MPI_Send(values + at, static_cast<int>(std::min(kPiece, n - at)), MPI_DOUBLE, 0,
                 kBlockTag, MPI_COMM_WORLD);
}

void receive(int from, double* values, long n)
{
    for (long at = 0; at < n; at += kPiece)
        MPI_Recv(values + at, static_cast<int>(std::min(kPiece, n - at)), MPI_DOUBLE, from,
                 kBlockTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

bool agree(bool succeeded)
{
    int mine = succeeded ? 1 : 0, every = 0;
    MPI_Allreduce(&mine, &every, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
    return every != 0;
}

void speak(bool on)
{
    speaking = on;
    fflush(stdout);
    fflush(stderr);
    dup2(on ? savedOut : quietFd, STDOUT_FILENO);
    dup2(on ? savedErr : quietFd, STDERR_FILENO);
}

}  // namespace

Ranks startRanks(int* argc, char*** argv)
{
    // The reductions run a worker thread beside the main one, which alone calls MPI.
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    on_exit(endRank, nullptr);
    Ranks ranks{0, 1, 1, share, send, receive, speak, agree};
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks.count);
    MPI_Comm node;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
    MPI_Comm_size(node, &ranks.local);
    MPI_Comm_free(&node);
    ranks.rank = rank;
    if (ranks.rank != 0) {
        quietFd = open("/dev/null", O_WRONLY);
        savedOut = dup(STDOUT_FILENO);
        savedErr = dup(STDERR_FILENO);
        speak(false);
    }
    return ranks;
}

}  // namespace fold
