// strokecut-batch: the segmentation of one `r` press without a window.
//
// Reads the image and the seeds, checks every output path, runs the chosen methods through the
// same code as the GUI, and puts the window views, masks and cut-outs into the output
// directory all or nothing (atomic_files.h). Returns the exit status: 0 success; 2 usage or
// input error, or an output that cannot be written (one line on `err` naming the file and the
// problem; DIR keeps its old set), also when `out` fails ("cannot write standard output: ..."):
// before the outputs are put in place they are not, after it they stay; 1 when memory runs out
// (the graph ends the process itself).
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace strokecut::batch {

int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A stream buffer writing to a file descriptor with write(2) that keeps the errno of the first
// failed write, so that a broken standard output can be reported with its reason. After a
// failure it writes nothing more and every flush fails.
class DescriptorOutput : public std::streambuf {
  public:
    explicit DescriptorOutput(int fd);
    ~DescriptorOutput() override;
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    int error() const { return error_; }  // 0 while every write succeeded
    int fd() const { return fd_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool flush_buffer();

    int fd_;
    int error_ = 0;
    char buffer_[4096];
};

}  // namespace strokecut::batch
