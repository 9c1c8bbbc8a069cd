-- A counting loop of the size given; prints its checksum.
local n = tonumber(arg[1])
local i, s = 0, 0
while i < n do
  s = s + 3
  i = i + 1
end
print(s + i)
