-- Transactions of the database, over every table or some.
CREATE TABLE Contas (Cod INTEGER, Saldo INTEGER, PRIMARY KEY (Cod));
START TRANSACTION;
INSERT INTO Contas VALUES (1, 100);
INSERT INTO Contas VALUES (2, 50);
COMMIT FLUSH;
START TRANSACTION WITH Contas, Regional;
UPDATE Contas SET Saldo = Saldo - 30 WHERE Cod = 1;
UPDATE Contas SET Saldo = Saldo + 30 WHERE Cod = 2;
DELETE FROM Regional;
ROLLBACK;
SELECT * FROM Contas;
SELECT CodRegional FROM Regional WHERE CodRegional < 'D';
START TRANSACTION WITH Contas;
UPDATE Contas SET Saldo = Saldo - 30 WHERE Cod = 1;
UPDATE Contas SET Saldo = Saldo + 30 WHERE Cod = 2;
COMMIT WORK;
SELECT * FROM Contas;
DROP TABLE Contas;
