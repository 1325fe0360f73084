using System;

class Build
{
    static int Main(string[] args)
    {
        Console.WriteLine("building");
        return 0;
    }
}
