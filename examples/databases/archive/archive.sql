-- An archive that its administrator has taken off-line.
CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT);
INSERT INTO Orders VALUES (1, 'Charles Babbage');
