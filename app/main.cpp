// Velmora: copies files off damaged media. Start-up: the application, its windows (see
// Program.h), the loop.
#include "Program.h"

int main(int argc, char** argv) {
    velmora::VelmoraApplication app(argc, argv);
    velmora::StartProgram(app);
    const int code = app.exec();
    velmora::EndProgram();
    return code;
}
