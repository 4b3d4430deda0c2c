// mpi_empty: an MPI program that does nothing but start and stop, for the start-up cost of an
// MPI job beside the times of zelfold-mpi.
#include <mpi.h>

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    MPI_Finalize();
    return 0;
}
