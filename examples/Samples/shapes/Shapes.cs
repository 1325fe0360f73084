namespace Shapes
{
    public class Circle
    {
        public double Radius;
        public double Area() { return 3.14159 * Radius * Radius; }
    }
}
