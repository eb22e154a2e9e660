type
  TPoint = record
    X, Y: Integer;
  end;
  TLine = record
    A, B: TPoint;
    Name: String;
  end;
var
  p: TPoint;
  l: TLine;
  pts: array[0..1] of TPoint;

function MakePoint(x, y: Integer): TPoint;
begin
  Result.X := x;
  Result.Y := y;
end;

begin
  p.X := 3; p.Y := 4;
  l.A := p;
  l.B.X := 10; l.B.Y := l.A.Y * 2;
  l.Name := 'line';
  WriteLn(l.Name + ' ' + IntToStr(l.A.X) + ',' + IntToStr(l.A.Y) + ' ' + IntToStr(l.B.X) + ',' + IntToStr(l.B.Y));
  pts[1] := MakePoint(7, 8);
  WriteLn(IntToStr(pts[1].X + pts[1].Y));
  WriteLn(IntToStr(MakePoint(5, 6).Y));
  p := l.B;
  p.X := 0;
  WriteLn(IntToStr(l.B.X));
end.
