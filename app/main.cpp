#include "CMyQuilApp.h"

int main(int argc, char** argv)
{
    CMyQuilApp app(argc, argv);
    return app.Run();
}
